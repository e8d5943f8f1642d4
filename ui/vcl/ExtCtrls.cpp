#include "ui/vcl/ExtCtrls.h"

#include <QPixmap>

#include <cstring>

namespace vcl {

TImage::TImage(TComponent* owner) : TControl(owner, new QLabel), label_(static_cast<QLabel*>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setScaledContents(false);
}

bool TImage::LoadPicture(const std::vector<std::uint8_t>& bytes) {
    QPixmap picture;
    if (!picture.loadFromData(bytes.data(), static_cast<uint>(bytes.size()))) return false;
    label_->setPixmap(picture);
    return true;
}

QSize TImage::PictureSize() const { return label_->pixmap().size(); }

bool TImage::ApplyProperty(const std::string& name, const DfmValue& value,
                           const DescriptionContext& context) {
    if (name == "Picture.Data") {
        // The stream names the picture's class first: a length byte, then the name.
        if (value.bytes.empty() || value.bytes[0] + 1u > value.bytes.size()) {
            throw Exception("Image picture data is damaged");
        }
        const std::vector<std::uint8_t> image(value.bytes.begin() + 1 + value.bytes[0],
                                              value.bytes.end());
        if (!LoadPicture(image)) throw Exception("Image picture cannot be read");
        return true;
    }
    return TControl::ApplyProperty(name, value, context);
}

TStatusBar::TStatusBar(TComponent* owner)
    : TWinControl(owner, new QStatusBar), bar_(static_cast<QStatusBar*>(Widget())) {
    bar_->setSizeGripEnabled(false);
    bar_->setFocusPolicy(Qt::NoFocus);
}

void TStatusBar::SetPanels(const std::vector<Panel>& panels) {
    for (QLabel* label : panels_) delete label;
    panels_.clear();
    for (const Panel& panel : panels) {
        auto* label = new QLabel(QString::fromStdString(panel.text));
        label->setFixedWidth(panel.width);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar_->addWidget(label);
        panels_.push_back(label);
    }
}

std::vector<TStatusBar::Panel> TStatusBar::Panels() const {
    std::vector<Panel> panels;
    for (const QLabel* label : panels_) panels.push_back({label->text().toStdString(), label->width()});
    return panels;
}

bool TStatusBar::ApplyProperty(const std::string& name, const DfmValue& value,
                               const DescriptionContext& context) {
    if (name == "Panels") {
        std::vector<Panel> panels;
        for (const DfmProperties& element : value.elements) {
            Panel panel{"", 50};
            for (const auto& [key, item] : element) {
                if (key == "Text") panel.text = item.text;
                if (key == "Width") panel.width = static_cast<int>(item.integer);
            }
            panels.push_back(panel);
        }
        SetPanels(panels);
        return true;
    }
    if (name == "SimplePanel") return true;  // one panel or several: always panels here
    return TWinControl::ApplyProperty(name, value, context);
}

}  // namespace vcl
