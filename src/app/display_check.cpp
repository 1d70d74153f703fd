// Tries the X server with xcb_connect, as Qt's xcb plugin will, and the Wayland socket.
#include "display_check.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vantrel {
namespace {

// Empty when the X server at `display` accepts us; else why not.
QString tryX11(const QString& display) {
    // Answered before connecting, so that the reason names the unset variable and not an xcb error
    // number.
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    // xcb_connect() returns a connection object even when it fails, never null. The error has to
    // be read before xcb_disconnect(), which frees the object and is needed in both cases.
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
    case 0:
        return {};
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("DISPLAY=%1: not a display name").arg(display);
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("DISPLAY=%1: no such screen").arg(display);
    default:
        return QStringLiteral("DISPLAY=%1: cannot connect (xcb error %2)").arg(display).arg(error);
    }
}

// Same contract as tryX11(): empty when the socket accepts a connection, else the reason. It only
// connects and exchanges no Wayland messages.
QString tryWayland() {
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return QStringLiteral("WAYLAND_DISPLAY is not set");
    // "wayland-0" with XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/wayland-0; an absolute
    // name is used as it stands.
    const QString path =
        name.startsWith(u'/') ? name : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // >= and not >, so that one byte stays free for the ending NUL, which the zeroed address
    // already supplies.
    if (std::size_t(native.size()) >= sizeof(address.sun_path))
        return QStringLiteral("WAYLAND_DISPLAY=%1: path too long").arg(name);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("WAYLAND_DISPLAY=%1: no socket").arg(name);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected ? QString() : QStringLiteral("WAYLAND_DISPLAY=%1: cannot connect").arg(name);
}

} // namespace

// The options win over the environment. The first display that answers ends the check with an
// empty text; reasons pile up only while attempts fail.
QString unreachableDisplayMessage(const QString& platform, const QString& display) {
    const QString requested =
        platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platform;
    // Qt tries the entries of "wayland;xcb" in turn; "xcb:arguments" carries plugin arguments.
    QStringList names;
    for (const QString& entry : requested.split(u';', Qt::SkipEmptyParts))
        names.append(entry.section(u':', 0, 0).trimmed());
    // An entry such as ":x" leaves an empty name, which the loop below would take for some other
    // platform.
    names.removeAll(QString());
    // With no platform named, X11 and Wayland are both tried, and one answer is enough.
    const bool anyPlatform = names.isEmpty();
    // One other name is enough to skip the check: "offscreen;xcb" returns here without trying X11.
    for (const QString& name : std::as_const(names))
        if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland")))
            return {};

    QStringList reasons;
    if (anyPlatform || names.contains(QLatin1String("xcb"))) {
        const QString x11 = tryX11(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display);
        if (x11.isEmpty())
            return {};
        reasons.append(x11);
    }
    // Compared by prefix, so that variants such as "wayland-egl" count as Wayland too.
    const bool waylandNamed = std::any_of(names.cbegin(), names.cend(), [](const QString& name) {
        return name.startsWith(QLatin1String("wayland"));
    });
    if (anyPlatform || waylandNamed) {
        const QString wayland = tryWayland();
        if (wayland.isEmpty())
            return {};
        reasons.append(wayland);
    }
    // With neither variable set and no platform named, this reads "DISPLAY is not set;
    // WAYLAND_DISPLAY is not set". The single arg() below puts it into both languages' text.
    const QString detail = reasons.join(QStringLiteral("; "));
    return QStringLiteral(
               "vantrel: 画面 (ディスプレイ) に接続できないため、ウィンドウを開けません。"
               "デスクトップの中で起動するか、DISPLAY (X11) または WAYLAND_DISPLAY "
               "を確かめてください。(%1)\n"
               "vantrel: cannot open the window: no display answers. Start it in a "
               "desktop session, or check DISPLAY (X11) or WAYLAND_DISPLAY. (%1)\n")
        .arg(detail);
}

} // namespace vantrel
