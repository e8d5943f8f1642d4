// Speed buttons and bitmap buttons.
#pragma once

#include <QToolButton>

#include "ui/vcl/StdCtrls.h"

namespace vcl {

// A button that never takes the keyboard focus and is not in the tab order.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);

protected:
    std::string GetCaption() const override;
    void SetCaption(const std::string& caption) override;

private:
    QToolButton* button_;
};

enum TBitBtnKind { bkCustom, bkOK };

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner);
    // bkOK: caption "OK" with the OK glyph, the form's default button, modal result OK.
    Property<TBitBtnKind> Kind;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

private:
    TBitBtnKind kind_ = bkCustom;
};

}  // namespace vcl
