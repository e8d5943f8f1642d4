#include "ui/FormResources.h"

#include <QFile>

#include "ui/vcl/Classes.h"

// The descriptions live in a static library, which the linker would leave out unless asked for.
static void EnsureResources() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)loaded;
}

namespace velkor::ui {

std::string ReadFormDescription(const char* name) {
    EnsureResources();
    const QString path = QString(":/forms/%1.dfm").arg(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw vcl::Exception("Resource " + path.toStdString() + " not found");
    }
    return file.readAll().toStdString();
}

}  // namespace velkor::ui
