// Images and status bars.
#pragma once

#include <QLabel>
#include <QStatusBar>

#include "ui/vcl/Controls.h"

namespace vcl {

// Draws its picture at its own size from the top left corner: not stretched, not centred.
class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;
    // Loads a picture from the bytes of an image file (PNG).
    bool LoadPicture(const std::vector<std::uint8_t>& bytes);
    QSize PictureSize() const;

private:
    QLabel* label_;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);
    struct Panel {
        std::string text;
        int width;
    };
    // Replaces the panels.
    void SetPanels(const std::vector<Panel>& panels);
    std::vector<Panel> Panels() const;
    bool ApplyProperty(const std::string& name, const DfmValue& value,
                       const DescriptionContext& context) override;

private:
    QStatusBar* bar_;
    std::vector<QLabel*> panels_;
};

}  // namespace vcl
