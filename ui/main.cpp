// velkor-format: the windowed program.
#include "platform/Platform.h"
#include "ui/VelkorFormat.h"
#include "ui/vcl/Forms.h"

int main() {
    velkor::GuardStandardStreams();
    vcl::TApplication application;
    vcl::Application = &application;
    const int result = velkor::ui::VelkorFormatMain();
    vcl::Application = nullptr;
    return result;
}
