#include "ui/vcl/StdCtrls.h"

#include <QCompleter>
#include <QLineEdit>
#include <QTextBlock>

#include "ui/vcl/Forms.h"

namespace vcl {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

class ComboItems : public TStrings {
public:
    explicit ComboItems(QComboBox* combo) : combo_(combo) {}
    int Count() const override { return combo_->count(); }
    std::string Strings(int index) const override { return S(combo_->itemText(index)); }
    void Add(const std::string& text) override {
        const bool wasEmpty = combo_->count() == 0;
        combo_->addItem(Q(text));
        // Qt selects the first entry it is given; the list leaves the selection alone.
        if (wasEmpty) {
            combo_->setCurrentIndex(-1);
            combo_->setEditText(QString());
        }
    }
    void Clear() override { combo_->clear(); }

private:
    QComboBox* combo_;
};

// The memo's lines are the paragraphs of its text; word wrap does not make new lines.
class MemoLines : public TStrings {
public:
    explicit MemoLines(QPlainTextEdit* editor) : editor_(editor) {}
    int Count() const override {
        return editor_->toPlainText().isEmpty() ? 0 : editor_->document()->blockCount();
    }
    std::string Strings(int index) const override {
        return S(editor_->document()->findBlockByNumber(index).text());
    }
    void Add(const std::string& text) override {
        if (Count() == 0) {
            editor_->setPlainText(Q(text));
        } else {
            editor_->appendPlainText(Q(text));
        }
    }
    void Clear() override { editor_->clear(); }

private:
    QPlainTextEdit* editor_;
};
}  // namespace

TLabel::TLabel(TComponent* owner)
    : TControl(owner, new QLabel), AutoSize([this] { return autoSize_; },
                                            [this](const bool& v) {
                                                autoSize_ = v;
                                                if (v) label_->adjustSize();
                                            }),
      label_(static_cast<QLabel*>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

bool TLabel::ApplyProperty(const std::string& name, const DfmValue& value,
                           const DescriptionContext& context) {
    if (name == "AutoSize") AutoSize = value.IsTrue();
    else return TControl::ApplyProperty(name, value, context);
    return true;
}

std::string TLabel::GetCaption() const { return S(label_->text()); }

void TLabel::SetCaption(const std::string& caption) {
    label_->setText(Q(caption));
    if (autoSize_) label_->adjustSize();
}

TButton::TButton(TComponent* owner) : TButton(owner, new QPushButton) {}

TButton::TButton(TComponent* owner, QPushButton* button)
    : TWinControl(owner, button),
      Default([this] { return button_->isDefault(); },
              [this](const bool& v) { button_->setDefault(v); }),
      ModalResult([this] { return modalResult_; },
                  [this](const TModalResult& v) { modalResult_ = v; }),
      button_(button) {
    // Only the Default button answers Enter; a plain button is never pressed by accident.
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, [this] {
        Click();
        if (modalResult_ != mrNone) {
            for (TComponent* up = Owner(); up != nullptr; up = up->Owner()) {
                if (auto* form = dynamic_cast<TForm*>(up)) {
                    form->ModalResult = modalResult_;
                    break;
                }
            }
        }
    });
}

bool TButton::ApplyProperty(const std::string& name, const DfmValue& value,
                            const DescriptionContext& context) {
    if (name == "Default") Default = value.IsTrue();
    else if (name == "ModalResult") ModalResult = static_cast<TModalResult>(value.integer);
    else return TWinControl::ApplyProperty(name, value, context);
    return true;
}

std::string TButton::GetCaption() const { return S(button_->text()); }
void TButton::SetCaption(const std::string& caption) { button_->setText(Q(caption)); }

TCheckBox::TCheckBox(TComponent* owner)
    : TWinControl(owner, new QCheckBox),
      Checked([this] { return box_->isChecked(); },
              [this](const bool& v) { box_->setChecked(v); }),
      box_(static_cast<QCheckBox*>(Widget())) {
    QObject::connect(box_, &QCheckBox::toggled, [this](bool) { Click(); });
}

bool TCheckBox::ApplyProperty(const std::string& name, const DfmValue& value,
                              const DescriptionContext& context) {
    if (name == "Checked") Checked = value.IsTrue();
    else if (name == "State") Checked = value.text == "cbChecked";
    else return TWinControl::ApplyProperty(name, value, context);
    return true;
}

std::string TCheckBox::GetCaption() const { return S(box_->text()); }
void TCheckBox::SetCaption(const std::string& caption) { box_->setText(Q(caption)); }

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner, new QComboBox),
      ItemIndex([this] { return combo_->currentIndex(); },
                [this](const int& index) {
                    if (index >= 0 && index < combo_->count()) {
                        combo_->setCurrentIndex(index);
                    } else {
                        combo_->setCurrentIndex(-1);
                        if (combo_->isEditable()) combo_->setEditText(QString());
                    }
                }),
      Text([this] { return S(combo_->currentText()); },
           [this](const std::string& text) {
               if (combo_->isEditable()) combo_->setEditText(Q(text));
           }),
      AutoComplete(
          [this] { return combo_->completer() != nullptr; },
          [this](const bool& v) {
              if (!combo_->isEditable()) return;
              if (v && combo_->completer() == nullptr) {
                  combo_->setCompleter(new QCompleter(combo_->model(), combo_));
                  combo_->completer()->setCompletionMode(QCompleter::InlineCompletion);
              } else if (!v) {
                  combo_->setCompleter(nullptr);
              }
          }),
      Style([this] { return combo_->isEditable() ? csDropDown : csDropDownList; },
            [this](const TComboBoxStyle& style) { combo_->setEditable(style == csDropDown); }),
      combo_(static_cast<QComboBox*>(Widget())),
      items_(std::make_unique<ComboItems>(combo_)) {
    combo_->setEditable(true);  // csDropDown: an edit field with a drop-down list
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->completer()->setCompletionMode(QCompleter::InlineCompletion);
    combo_->setMaxVisibleItems(8);
    combo_->resize(145, combo_->sizeHint().height());
}

TComboBox::~TComboBox() = default;

TMemo::TMemo(TComponent* owner)
    : TWinControl(owner, new QPlainTextEdit),
      WordWrap([this] { return editor_->lineWrapMode() != QPlainTextEdit::NoWrap; },
               [this](const bool& v) {
                   editor_->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth
                                              : QPlainTextEdit::NoWrap);
               }),
      editor_(static_cast<QPlainTextEdit*>(Widget())),
      lines_(std::make_unique<MemoLines>(editor_)) {
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setTabChangesFocus(true);
}

TMemo::~TMemo() = default;

bool TMemo::ApplyProperty(const std::string& name, const DfmValue& value,
                          const DescriptionContext& context) {
    if (name == "Lines.Strings") {
        lines_->Clear();
        for (const std::string& line : value.items) lines_->Add(line);
    } else if (name == "WordWrap") {
        WordWrap = value.IsTrue();
    } else if (name == "ScrollBars") {
        const bool vertical = value.text == "ssVertical" || value.text == "ssBoth";
        const bool horizontal = value.text == "ssHorizontal" || value.text == "ssBoth";
        editor_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        editor_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    } else {
        return TWinControl::ApplyProperty(name, value, context);
    }
    return true;
}

}  // namespace vcl
