#include "ui/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScreen>

#include "ui/vcl/Buttons.h"
#include "ui/vcl/ExtCtrls.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {
QEventLoop* gRunLoop = nullptr;

// The classes a form description may name.
TControl* CreateControl(const std::string& className, TComponent* owner) {
    if (className == "TLabel") return new TLabel(owner);
    if (className == "TButton") return new TButton(owner);
    if (className == "TCheckBox") return new TCheckBox(owner);
    if (className == "TComboBox") return new TComboBox(owner);
    if (className == "TMemo") return new TMemo(owner);
    if (className == "TSpeedButton") return new TSpeedButton(owner);
    if (className == "TBitBtn") return new TBitBtn(owner);
    if (className == "TImage") return new TImage(owner);
    if (className == "TStatusBar") return new TStatusBar(owner);
    throw Exception("Class " + className + " not found");
}

// Where the system lacks the designed font, Wine's free Tahoma stands in when it is installed.
void EnsureFontFamily(const std::string& family) {
    static bool tried = false;
    if (tried || family != "Tahoma" || qApp == nullptr) return;
    tried = true;
    if (QFontDatabase::hasFamily("Tahoma")) return;
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        QFontDatabase::addApplicationFont(file);
    }
}

// Properties that only the designer reads.
bool DesignTimeOnly(const std::string& name) {
    return name == "OldCreateOrder" || name == "PixelsPerInch" || name == "TextHeight" ||
           name.rfind("Explicit", 0) == 0 || name == "Font.Charset" || name == "Font.Color" ||
           name == "Font.Style" || name == "Color";
}
}  // namespace

// The Qt window of a form: closing by the title bar goes through the form, and Escape does
// not close a form that has no cancel button.
class FormWindow : public QDialog {
public:
    explicit FormWindow(TForm& form) : form_(form) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void reject() override {
        // The title bar's close box ends up here (Escape is kept away): it closes like Close.
        form_.WindowClosing();
        QDialog::reject();
    }

private:
    TForm& form_;
};

TForm::TForm(TComponent* owner)
    : TWinControl(owner, new FormWindow(*this)),
      ClientWidth([this] { return dialog_->width(); },
                  [this](const int& v) { SetClientSize(v, dialog_->height()); }),
      ClientHeight([this] { return dialog_->height(); },
                   [this](const int& v) { SetClientSize(dialog_->width(), v); }),
      BorderStyle([this] { return borderStyle_; },
                  [this](const TFormBorderStyle& style) {
                      borderStyle_ = style;
                      if (style == bsDialog) {
                          dialog_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint |
                                                  Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                  Qt::WindowCloseButtonHint);
                          SetClientSize(dialog_->width(), dialog_->height());
                      }
                  }),
      Position([this] { return position_; }, [this](const TPosition& v) { position_ = v; }),
      ModalResult([this] { return modalResult_; },
                  [this](const TModalResult& result) {
                      modalResult_ = result;
                      if (modal_ && result != mrNone) dialog_->done(result);
                  }),
      dialog_(static_cast<QDialog*>(Widget())) {
    dialog_->setModal(false);
    ApplyFont();
}

TForm::~TForm() = default;

void TForm::SetClientSize(int width, int height) {
    if (borderStyle_ == bsDialog) {
        dialog_->setFixedSize(width, height);
    } else {
        dialog_->resize(width, height);
    }
    for (TControl* child : Controls()) child->Realign();
}

std::string TForm::GetCaption() const { return dialog_->windowTitle().toStdString(); }
void TForm::SetCaption(const std::string& caption) {
    dialog_->setWindowTitle(QString::fromStdString(caption));
}

void TForm::ApplyFont() {
    EnsureFontFamily(font_.Name);
    QFont font(QString::fromStdString(font_.Name));
    if (font_.Height < 0) font.setPixelSize(-font_.Height);
    dialog_->setFont(font);
}

bool TForm::ApplyProperty(const std::string& name, const DfmValue& value,
                          const DescriptionContext& context) {
    if (name == "ClientWidth") ClientWidth = static_cast<int>(value.integer);
    else if (name == "ClientHeight") ClientHeight = static_cast<int>(value.integer);
    else if (name == "BorderStyle") BorderStyle = value.text == "bsDialog" ? bsDialog : bsSizeable;
    else if (name == "Position") {
        Position = value.text == "poScreenCenter" ? poScreenCenter
                   : value.text == "poDesigned"   ? poDesigned
                                                  : poDefault;
    } else if (name == "Font.Name") {
        font_.Name = value.text;
        ApplyFont();
    } else if (name == "Font.Height") {
        font_.Height = static_cast<int>(value.integer);
        ApplyFont();
    } else if (name == "OnCreate") {
        OnCreate = context.method(value.text);
    } else if (name == "Left" || name == "Top") {
        // The system places a poDefault form; the designed place is kept for poDesigned only.
        if (position_ == poDesigned) return TWinControl::ApplyProperty(name, value, context);
    } else if (DesignTimeOnly(name)) {
    } else {
        return TWinControl::ApplyProperty(name, value, context);
    }
    return true;
}

void TForm::InitializeFromDescription(const std::string& description,
                                      const PublishedMembers& members) {
    const DfmObject root = ParseFormDescription(description);
    SetName(root.name);
    const DescriptionContext context{[this, &members](const std::string& method) -> TNotifyEvent {
        const auto found = members.methods.find(method);
        if (found == members.methods.end()) {
            throw Exception("Method " + method + " not found in " + Name());
        }
        auto call = found->second;
        return [this, call](TObject* sender) { call(*this, sender); };
    }};
    const auto apply = [&](TControl& control, const DfmProperties& properties,
                           const std::string& objectName) {
        for (const auto& [name, value] : properties) {
            if (!control.ApplyProperty(name, value, context)) {
                throw Exception("Error reading " + objectName + "." + name +
                                ": property does not exist");
            }
        }
    };
    apply(*this, root.properties, root.name);
    for (const DfmObject& child : root.children) {
        TControl* control = CreateControl(child.className, this);
        control->SetName(child.name);
        control->Parent = this;
        apply(*control, child.properties, child.name);
        const auto field = members.fields.find(child.name);
        if (field != members.fields.end()) field->second(*this, control);
    }
}

void TForm::AfterConstruction() {
    if (created_) return;
    created_ = true;
    if (OnCreate) InvokeEvent(OnCreate, this);
}

void TForm::Show() {
    if (position_ == poScreenCenter && dialog_->screen() != nullptr) {
        dialog_->move(dialog_->screen()->availableGeometry().center() - dialog_->rect().center());
    }
    dialog_->show();
    // The first control in tab order that can take the focus gets it, as when a window opens.
    if (dialog_->focusWidget() == nullptr) {
        for (TWinControl* control : TabList()) {
            QWidget* widget = control->Widget();
            if (widget != nullptr && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus) {
                control->SetFocus();
                break;
            }
        }
    }
}

TModalResult TForm::ShowModal() {
    modal_ = true;
    modalResult_ = mrNone;
    dialog_->setModal(true);
    Show();
    const int result = dialog_->exec();
    modal_ = false;
    dialog_->setModal(false);
    if (modalResult_ == mrNone) modalResult_ = result == QDialog::Accepted ? mrOk : mrCancel;
    return modalResult_;
}

void TForm::Close() {
    if (modal_) {
        ModalResult = modalResult_ != mrNone ? modalResult_ : mrCancel;
        return;
    }
    dialog_->hide();
    WindowClosing();
}

void TForm::WindowClosing() {
    if (modal_) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        return;
    }
    if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

TApplication::TApplication()
    : TComponent(nullptr),
      MainFormOnTaskBar([this] { return mainFormOnTaskBar_; },
                        [this](const bool& v) { mainFormOnTaskBar_ = v; }),
      Title([this] { return title_; },
            [this](const std::string& title) {
                title_ = title;
                if (qApp != nullptr) QApplication::setApplicationName(QString::fromStdString(title));
            }) {}

TApplication::~TApplication() {
    // The forms go before the Qt application they live in.
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
}

void TApplication::Initialize() {
    if (qApp != nullptr) return;
    static int argc = 1;
    static char name[] = "velkor-format";
    static char* argv[] = {name, nullptr};
    ownApplication_ = std::make_unique<QApplication>(argc, argv);
}

void TApplication::Run() {
    if (mainForm_ == nullptr || terminated_) return;
    mainForm_->Show();
    QEventLoop loop;
    gRunLoop = &loop;
    if (!terminated_) loop.exec();
    gRunLoop = nullptr;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (gRunLoop != nullptr) gRunLoop->quit();
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const Exception& exception) {
        ShowException(&exception);
    } catch (const std::exception& exception) {
        const Exception wrapped(exception.what());
        ShowException(&wrapped);
    } catch (...) {
        const Exception unknown("");
        ShowException(&unknown);
    }
}

void TApplication::ShowException(const Exception* exception) {
    CurrentMessagePresenter().Present(
        {MessageRequest::Exception, exception != nullptr ? exception->Message() : "", title_, MB_OK});
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return CurrentMessagePresenter().Present({MessageRequest::Box, text, caption, flags});
}

void InvokeEvent(const TNotifyEvent& handler, TObject* sender) {
    try {
        handler(sender);
    } catch (...) {
        if (Application == nullptr) throw;
        Application->HandleException(sender);
    }
}

}  // namespace vcl
