#include "ui/vcl/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/vcl/Forms.h"

namespace vcl {

namespace {

class QtMessagePresenter : public MessagePresenter {
public:
    int Present(const MessageRequest& request) override {
        const auto box = BuildMessageBox(request);
        box->exec();
        return box->clickedButton() == box->defaultButton() ? IDOK : IDCANCEL;
    }
};

QtMessagePresenter gQtPresenter;
MessagePresenter* gPresenter = nullptr;

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(const MessageRequest& request) {
    auto box = std::make_unique<QMessageBox>(QApplication::activeWindow());
    box->setWindowTitle(QString::fromStdString(request.caption));
    box->setText(QString::fromStdString(request.text));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(request.kind == MessageRequest::Exception ? QMessageBox::Critical
                                                           : QMessageBox::NoIcon);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    if (request.flags & MB_OKCANCEL) {
        box->setEscapeButton(box->addButton(QMessageBox::Cancel));
    } else {
        box->setEscapeButton(ok);
    }
    box->setDefaultButton(ok);
    return box;
}

MessagePresenter& CurrentMessagePresenter() {
    return gPresenter != nullptr ? *gPresenter : gQtPresenter;
}

MessagePresenter* SetMessagePresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = gPresenter;
    gPresenter = presenter;
    return previous;
}

void ShowMessage(const std::string& text) {
    CurrentMessagePresenter().Present(
        {MessageRequest::Plain, text, Application != nullptr ? std::string(Application->Title) : "",
         MB_OK});
}

}  // namespace vcl
