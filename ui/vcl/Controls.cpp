#include "ui/vcl/Controls.h"

#include <algorithm>

#include "ui/vcl/Forms.h"

namespace vcl {

TControl::TControl(TComponent* owner, QWidget* widget)
    : TComponent(owner),
      Left([this] { return widget_ ? widget_->x() : 0; },
           [this](const int& v) { SetBounds(v, Top, Width, Height); }),
      Top([this] { return widget_ ? widget_->y() : 0; },
          [this](const int& v) { SetBounds(Left, v, Width, Height); }),
      Width([this] { return widget_ ? widget_->width() : 0; },
            [this](const int& v) { SetBounds(Left, Top, v, Height); }),
      Height([this] { return widget_ ? widget_->height() : 0; },
             [this](const int& v) { SetBounds(Left, Top, Width, v); }),
      Enabled([this] { return widget_ && widget_->isEnabled(); },
              [this](const bool& v) {
                  if (widget_) widget_->setEnabled(v);
              }),
      Visible([this] { return widget_ && !widget_->isHidden(); },
              [this](const bool& v) {
                  if (widget_) widget_->setVisible(v);
              }),
      Caption([this] { return GetCaption(); }, [this](const std::string& v) { SetCaption(v); }),
      Parent([this] { return parent_; },
             [this](TWinControl* const& parent) {
                 if (parent_ == parent) return;
                 if (parent_ != nullptr) parent_->RemoveControl(this);
                 parent_ = parent;
                 if (!widget_) return;
                 const QRect bounds = widget_->geometry();
                 widget_->setParent(parent != nullptr ? parent->ClientWidget() : nullptr);
                 widget_->setGeometry(bounds);
                 if (parent != nullptr) {
                     parent->InsertControl(this);
                     widget_->show();
                 }
                 Realign();
             }),
      Align([this] { return align_; },
            [this](const TAlign& v) {
                align_ = v;
                Realign();
            }),
      widget_(widget) {}

TControl::~TControl() {
    if (parent_ != nullptr) parent_->RemoveControl(this);
    delete widget_.data();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    if (widget_) widget_->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
    Realign();
}

void TControl::Realign() {
    if (!widget_ || parent_ == nullptr || align_ == alNone) return;
    const QWidget* client = parent_->ClientWidget();
    const QRect now = widget_->geometry();
    switch (align_) {
        case alTop: widget_->setGeometry(0, 0, client->width(), now.height()); break;
        case alBottom:
            widget_->setGeometry(0, client->height() - now.height(), client->width(), now.height());
            break;
        case alLeft: widget_->setGeometry(0, 0, now.width(), client->height()); break;
        case alRight:
            widget_->setGeometry(client->width() - now.width(), 0, now.width(), client->height());
            break;
        case alClient: widget_->setGeometry(client->rect()); break;
        case alNone: break;
    }
}

void TControl::Click() {
    if (OnClick) InvokeEvent(OnClick, this);
}

bool TControl::ApplyProperty(const std::string& name, const DfmValue& value,
                             const DescriptionContext& context) {
    if (name == "Left") Left = static_cast<int>(value.integer);
    else if (name == "Top") Top = static_cast<int>(value.integer);
    else if (name == "Width") Width = static_cast<int>(value.integer);
    else if (name == "Height") Height = static_cast<int>(value.integer);
    else if (name == "Caption") Caption = value.text;
    else if (name == "Enabled") Enabled = value.IsTrue();
    else if (name == "Visible") Visible = value.IsTrue();
    else if (name == "OnClick") OnClick = context.method(value.text);
    else if (name == "Align") {
        static const std::pair<const char*, TAlign> kAligns[] = {
            {"alNone", alNone}, {"alTop", alTop},     {"alBottom", alBottom},
            {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient}};
        for (const auto& [text, align] : kAligns) {
            if (value.text == text) Align = align;
        }
    } else {
        return false;
    }
    return true;
}

TWinControl::TWinControl(TComponent* owner, QWidget* widget)
    : TControl(owner, widget),
      TabOrder(
          [this] {
              const TWinControl* parent = Parent;
              if (parent == nullptr) return -1;
              const auto& list = parent->tabOrder_;
              return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
          },
          [this](const int& order) {
              TWinControl* parent = Parent;
              if (parent == nullptr) return;
              auto& list = parent->tabOrder_;
              list.erase(std::remove(list.begin(), list.end(), this), list.end());
              const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max(order, 0)),
                                                    list.size());
              list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
              parent->ApplyTabOrder();
          }),
      DoubleBuffered([this] { return doubleBuffered_; },
                     // Qt paints every widget through a back buffer already.
                     [this](const bool& v) { doubleBuffered_ = v; }) {}

TWinControl::~TWinControl() {
    // Children may outlive this part of their parent while the owner destroys them.
    for (TControl* child : children_) child->parent_ = nullptr;
}

bool TWinControl::ApplyProperty(const std::string& name, const DfmValue& value,
                                const DescriptionContext& context) {
    if (name == "TabOrder") TabOrder = static_cast<int>(value.integer);
    else if (name == "DoubleBuffered") DoubleBuffered = value.IsTrue();
    else return TControl::ApplyProperty(name, value, context);
    return true;
}

std::vector<TWinControl*> TWinControl::TabList() const { return tabOrder_; }

void TWinControl::SetFocus() {
    if (Widget() != nullptr) Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::InsertControl(TControl* control) {
    children_.push_back(control);
    if (auto* windowed = dynamic_cast<TWinControl*>(control)) {
        tabOrder_.push_back(windowed);
        ApplyTabOrder();
    }
}

void TWinControl::RemoveControl(TControl* control) {
    children_.erase(std::remove(children_.begin(), children_.end(), control), children_.end());
    tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), control), tabOrder_.end());
}

void TWinControl::ApplyTabOrder() {
    for (std::size_t i = 1; i < tabOrder_.size(); ++i) {
        QWidget* before = tabOrder_[i - 1]->Widget();
        QWidget* after = tabOrder_[i]->Widget();
        if (before != nullptr && after != nullptr) QWidget::setTabOrder(before, after);
    }
}

}  // namespace vcl
