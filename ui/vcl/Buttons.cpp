#include "ui/vcl/Buttons.h"

#include <QApplication>
#include <QStyle>

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner)
    : TControl(owner, new QToolButton), button_(static_cast<QToolButton*>(Widget())) {
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button_, &QToolButton::clicked, [this] { Click(); });
}

std::string TSpeedButton::GetCaption() const { return button_->text().toStdString(); }
void TSpeedButton::SetCaption(const std::string& caption) {
    button_->setText(QString::fromStdString(caption));
}

TBitBtn::TBitBtn(TComponent* owner)
    : TButton(owner),
      Kind([this] { return kind_; },
           [this](const TBitBtnKind& kind) {
               kind_ = kind;
               if (kind != bkOK) return;
               Caption = std::string("OK");
               button_->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));
               Default = true;
               ModalResult = mrOk;
           }) {}

bool TBitBtn::ApplyProperty(const std::string& name, const DfmValue& value,
                            const DescriptionContext& context) {
    if (name == "Kind") Kind = value.text == "bkOK" ? bkOK : bkCustom;
    else if (name == "NumGlyphs") {}  // the glyph comes from the style, whole
    else return TButton::ApplyProperty(name, value, context);
    return true;
}

}  // namespace vcl
