// Controls: components that show as a Qt widget, placed in client pixels of their parent.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/vcl/Classes.h"
#include "ui/vcl/FormDescription.h"
#include "ui/vcl/Property.h"

namespace vcl {

class TWinControl;
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// What a form description's event names resolve to.
struct DescriptionContext {
    std::function<TNotifyEvent(const std::string& methodName)> method;
};

class TControl : public TComponent {
public:
    TControl(TComponent* owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }

    Property<int> Left, Top, Width, Height;
    Property<bool> Enabled, Visible;
    Property<std::string> Caption;
    Property<TWinControl*> Parent;
    Property<TAlign> Align;
    TNotifyEvent OnClick;

    // A property from a form description; false when this control has no such property.
    virtual bool ApplyProperty(const std::string& name, const DfmValue& value,
                               const DescriptionContext& context);
    // Places the control again after its parent's size or its alignment changed.
    void Realign();

protected:
    virtual std::string GetCaption() const { return {}; }
    virtual void SetCaption(const std::string&) {}
    // Runs OnClick, with any exception reported by the application.
    void Click();

private:
    void SetBounds(int left, int top, int width, int height);

    friend class TWinControl;
    QPointer<QWidget> widget_;
    TWinControl* parent_ = nullptr;
    TAlign align_ = alNone;
};

// A control that can hold others and take the keyboard focus.
class TWinControl : public TControl {
public:
    TWinControl(TComponent* owner, QWidget* widget);
    ~TWinControl() override;

    Property<int> TabOrder;
    Property<bool> DoubleBuffered;

    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

    // The widget that children are placed in.
    virtual QWidget* ClientWidget() const { return Widget(); }
    const std::vector<TControl*>& Controls() const { return children_; }
    // Focusable children in tab order.
    std::vector<TWinControl*> TabList() const;
    void SetFocus();

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void ApplyTabOrder();

    std::vector<TControl*> children_;
    std::vector<TWinControl*> tabOrder_;
    bool doubleBuffered_ = false;
};

}  // namespace vcl
