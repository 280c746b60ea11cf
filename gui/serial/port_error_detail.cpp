/*
 * Explains a failed port open in words the user can act on. PortErrorDetail starts with the
 * system's reason, then picks a hint by the saved system error number: permissions are looked up
 * on the device node, and a busy port is traced to its holders through /proc. The hints inspect
 * the machine when they are asked for, not when the open failed, so the node or the holder may be
 * gone by then; each lookup therefore has a fallback text.
 */
#include "serial/port_error_detail.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/com_port.h"

namespace {

bool InGroup(gid_t wanted)
{
    // The effective group is tested apart because getgroups may leave it out of its list.
    if (getegid() == wanted)
        return true;
    gid_t groups[256];
    // getgroups returns -1 on failure, for instance with more than 256 groups; that counts as an
    // empty list, so the search finds nothing.
    const int count = std::max(getgroups(256, groups), 0);
    return std::find(groups, groups + count, wanted) != groups + count;
}

QString PermissionHint(const QString& path)
{
    struct stat st{};
    // Without the node's owner and mode, general advice is all that can be given.
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("Serial devices usually belong to the group \"dialout\"; add yourself with\n"
                              "    sudo usermod -aG dialout $USER\n"
                              "then log out and in again.");
    // A group without a name in the group database yields null, and its number is shown instead.
    const group* owner = getgrgid(st.st_gid);
    const QString group = owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(st.st_gid);
    // Both bits are needed, since a port is read and written: mode 0660 passes, 0640 does not.
    const bool groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayOpen)
        return QStringLiteral("The permissions of %1 (mode %2, group \"%3\") do not let you open it.")
            .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')), group);
    if (InGroup(st.st_gid))
        return QStringLiteral("You are in the group \"%1\" that may open %2, but this session started before "
                              "you joined it: log out and in again.")
            .arg(group, path);
    // The marker %2 stands twice, and the one group argument fills both places.
    return QStringLiteral("%1 may be opened by the group \"%2\". Add yourself to it with\n"
                          "    sudo usermod -aG %2 $USER\n"
                          "then log out and in again.")
        .arg(path, group);
}

QString BusyHint(const QString& path)
{
    const QStringList holders = PortHolders(path);
    // Another user's descriptors are normally unreadable, so an empty result does not mean that
    // nobody holds the port.
    if (holders.isEmpty())
        return QStringLiteral("Another program has the port open; it could not be found in /proc "
                              "(it may run as another user).");
    return QStringLiteral("Held by process %1. Close it there, or end it, and open again.")
        .arg(holders.join(QStringLiteral(", ")));
}

}  // namespace

QStringList PortHolders(const QString& path)
{
    struct stat device{};
    if (stat(QFile::encodeName(path).constData(), &device) != 0)
        return {};
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips folders that are not processes, and also "self", which would list this process a
        // second time.
        if (!number)
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(entry);
        // QDir::System is needed for descriptors that lead to devices, which QDir does not count
        // as ordinary files. A folder that may not be read gives an empty list.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : fds) {
            // stat follows the descriptor's link to the open file itself,
            // whatever name it was opened by.
            struct stat open{};
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            // Device numbers are compared, not names, so a port opened through a
            // /dev/serial/by-id/ link matches too. The character-device test comes first because
            // st_rdev means nothing for ordinary files.
            if (stat(link.constData(), &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev) {
                pids.append(pid);
                // One match is enough: a process with several descriptors on the port is listed
                // once.
                break;
            }
        }
    }
    // /proc was listed by name, which puts 1000 before 999; this sorts by number.
    std::sort(pids.begin(), pids.end());
    QStringList holders;
    for (qint64 pid : pids) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // The process may have ended since the scan; then its number stands alone.
        QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
        holders << (name.isEmpty() ? QString::number(pid) : QStringLiteral("%1 (%2)").arg(pid).arg(name));
    }
    return holders;
}

QString PortErrorDetail(const ComPort& port)
{
    if (port.errorCode == COMM_OK)
        return {};
    // strnlen keeps the read inside the buffer even if the name fills it with no terminating zero.
    const QString path = QString::fromUtf8(port.portName, static_cast<qsizetype>(strnlen(port.portName, PORT_NAME_SIZE)));
    QStringList lines;
    const char* reason = PortFailureReason(port.errorCode, port.systemError);
    if (*reason)
        lines << QStringLiteral("System: %1.").arg(QString::fromLocal8Bit(reason));
    switch (port.systemError) {
    case EACCES:
    case EPERM:
        lines << PermissionHint(path);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        lines << BusyHint(path);
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        lines << QStringLiteral("No device answers to %1. Is the adapter plugged in? USB adapters appear as "
                                "/dev/ttyUSB* or /dev/ttyACM*, and by name under /dev/serial/by-id/.")
                     .arg(path);
        break;
    case ENOTTY:
        lines << QStringLiteral("%1 is not a serial device.").arg(path);
        break;
    // No system error was recorded; only an open failure gets a hint here, other codes add
    // nothing.
    case 0:
        if (port.errorCode == COMM_ERR_OPEN)
            lines << QStringLiteral("The connection ended because the device went away; plug it in again and "
                                    "open the port.");
        break;
    default:
        break;
    }
    return lines.join(QLatin1Char('\n'));
}
