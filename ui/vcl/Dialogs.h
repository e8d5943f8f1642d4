// Message boxes. Every box the program shows goes through one presenter, which tests replace
// to read and answer them.
#pragma once

#include <memory>
#include <string>

#include "ui/vcl/WinUserNames.h"

class QMessageBox;
class QAbstractButton;

namespace vcl {

struct MessageRequest {
    enum Kind {
        Plain,      // ShowMessage: the text, one OK button, no icon
        Box,        // Application->MessageBox: caption and buttons of its own
        Exception,  // the exception report: an error box
    } kind = Plain;
    std::string text;
    std::string caption;
    unsigned flags = MB_OK;
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows the box modally; returns IDOK or IDCANCEL.
    virtual int Present(const MessageRequest& request) = 0;
};

// The presenter in use: Qt message boxes unless a test has put its own in place.
MessagePresenter& CurrentMessagePresenter();
// Replaces the presenter; null restores the Qt boxes. Returns the one it replaced.
MessagePresenter* SetMessagePresenter(MessagePresenter* presenter);

// The Qt box the default presenter shows for a request.
std::unique_ptr<QMessageBox> BuildMessageBox(const MessageRequest& request);

// Shows text with a single OK button, captioned with the application's title.
void ShowMessage(const std::string& text);

}  // namespace vcl
