// The standard controls the forms use: label, button, check box, combo box, memo.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

#include "ui/vcl/Controls.h"

namespace vcl {

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    Property<bool> AutoSize;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

protected:
    std::string GetCaption() const override;
    void SetCaption(const std::string& caption) override;

private:
    QLabel* label_;
    bool autoSize_ = true;
};

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    Property<bool> Default;
    Property<TModalResult> ModalResult;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

protected:
    TButton(TComponent* owner, QPushButton* button);
    std::string GetCaption() const override;
    void SetCaption(const std::string& caption) override;
    QPushButton* button_;

private:
    TModalResult modalResult_ = mrNone;
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* owner);
    // Changing Checked, by the user or by code, fires OnClick.
    Property<bool> Checked;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

protected:
    std::string GetCaption() const override;
    void SetCaption(const std::string& caption) override;

private:
    QCheckBox* box_;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    ~TComboBox() override;
    TStrings* Items() const { return items_.get(); }
    // -1 for none; an index without an entry clears the selection and the edit field.
    Property<int> ItemIndex;
    Property<std::string> Text;
    Property<bool> AutoComplete;
    Property<TComboBoxStyle> Style;

private:
    QComboBox* combo_;
    std::unique_ptr<TStrings> items_;
};

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* owner);
    ~TMemo() override;
    TStrings* Lines() const { return lines_.get(); }
    Property<bool> WordWrap;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

private:
    QPlainTextEdit* editor_;
    std::unique_ptr<TStrings> lines_;
};

}  // namespace vcl
