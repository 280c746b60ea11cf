/*
 * Checks how serial ports are ordered in a combo box and described in tooltips. The list test
 * feeds fixed entries to FillPortList, then lets EnumComPorts list the real machine. The
 * description tests build a small sysfs tree in a temporary folder and hand its root to
 * UsbDescription or PortToolTip, so their results do not depend on the adapters plugged in. The
 * links and attributes must be in place before the lookup runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSerialPortInfo>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "serial/port_discovery.h"
#include "serial/port_order.h"

namespace {

TEST(PortDiscovery, ListIsInPortOrderWithTheDeviceAsTooltip)
{
    // QApplication keeps references to argc and argv, so they must outlive it, and it must exist
    // before the first widget is made.
    int argc = 1;
    char name[] = "port_discovery_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QComboBox list;
    // The entries come in out of order. A plain text sort would put ttyUSB10 before ttyUSB2, while
    // the expected order compares the numbers, 2 before 10.
    FillPortList(&list, {{"/dev/ttyS0", ""},
                         {"/dev/ttyACM0", "STM32 STLink\nSTMicroelectronics\nUSB 0483:374b"},
                         {"/dev/ttyUSB10", "CP2102 USB to UART Bridge Controller"},
                         {"/dev/ttyUSB2", "FT232R USB UART\nFTDI\nUSB 0403:6001"}});

    const QStringList expected = {"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0"};
    ASSERT_EQ(list.count(), expected.size());
    for (int i = 0; i < list.count(); ++i)
        EXPECT_EQ(list.itemText(i), expected[i]);
    // ttyUSB2 was given last and is now first, so this also shows that a description moves with
    // its path.
    EXPECT_EQ(list.itemData(0, Qt::ToolTipRole).toString(), "FT232R USB UART\nFTDI\nUSB 0403:6001");
    EXPECT_EQ(list.itemData(2, Qt::ToolTipRole).toString(), "STM32 STLink\nSTMicroelectronics\nUSB 0483:374b");
    // An empty description leaves the tooltip role unset instead of storing an empty string.
    EXPECT_FALSE(list.itemData(3, Qt::ToolTipRole).isValid());
    EXPECT_EQ(list.currentIndex(), 0) << "the first port is the default";

    // The machine's own ports come out as paths, in the same order.
    QComboBox machine;
    EXPECT_EQ(EnumComPorts(&machine), 0);
    // A machine without ports passes too: both counts are 0 and the loop below does not run.
    EXPECT_EQ(machine.count(), QSerialPortInfo::availablePorts().size());
    for (int i = 0; i < machine.count(); ++i) {
        EXPECT_TRUE(machine.itemText(i).startsWith("/dev/")) << machine.itemText(i).toStdString();
        if (i > 0) {
            // Asks only that no entry sorts before the one above it, so two that compare equal
            // would pass.
            EXPECT_FALSE(PortPathLess(machine.itemText(i).toStdString(), machine.itemText(i - 1).toStdString()));
        }
    }
}

namespace fs = std::filesystem;

// A sysfs tree in the kernel's own layout, in a folder of the test's own:
// class/tty/NAME is a link into devices/, and NAME/device a link to the
// driver's port (usb-serial) or to the USB interface (cdc-acm) below the
// USB device that carries idVendor.
class SysfsTree {
public:
    SysfsTree()
    {
        // mkdtemp overwrites the X's in place, so this has to be a writable array. If it fails,
        // root_ stays empty, which the tests assert on before they add anything.
        char pattern[] = "/tmp/tavrin-sysfs-XXXXXX";
        if (mkdtemp(pattern))
            root_ = pattern;
    }
    ~SysfsTree()
    {
        // remove_all deletes symlinks without following them, so a link that points out of the
        // tree leaves its target alone.
        if (!root_.empty())
            fs::remove_all(root_);
    }
    QString Root() const { return QString::fromStdString(root_); }

    // A tty whose device link leads to devicePath (relative to devices/).
    void AddTty(const std::string& name, const std::string& devicePath)
    {
        const fs::path device = fs::path(root_) / "devices" / devicePath;
        const fs::path ttyDir = device / "tty" / name;
        // Both parent folders must exist first, since create_symlink does not make them.
        fs::create_directories(ttyDir);
        fs::create_directories(fs::path(root_) / "class/tty");
        fs::create_symlink(fs::relative(ttyDir, fs::path(root_) / "class/tty"), fs::path(root_) / "class/tty" / name);
        // The tty folder lies two levels below the device, as in ttyUSB0/tty/ttyUSB0, so this link
        // reads "../..".
        fs::create_symlink(fs::relative(device, ttyDir), ttyDir / "device");
    }
    void Write(const std::string& devicePath, const std::string& attribute, const std::string& value)
    {
        const fs::path dir = fs::path(root_) / "devices" / devicePath;
        fs::create_directories(dir);
        // The value ends in a newline, yet the expected texts have none, so the reader has to
        // strip it.
        std::ofstream(dir / attribute) << value << "\n";
    }

private:
    std::string root_;
};

struct UsbCase {
    const char* label;
    std::string tty;
    std::string devicePath;  // where the tty's device link leads
    std::string usbDevice;   // the USB device folder, empty for none
    std::vector<std::pair<std::string, std::string>> attributes;
    QStringList expected;
};

class UsbDescriptionTest : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbDescriptionTest, ReadsTheAdaptersOwnWords)
{
    const UsbCase c = GetParam();
    SysfsTree sys;
    ASSERT_FALSE(sys.Root().isEmpty());
    sys.AddTty(c.tty, c.devicePath);
    // With no attributes nothing is written, so the empty usbDevice of the onboard case is not
    // used as a path.
    for (const auto& [name, value] : c.attributes)
        sys.Write(c.usbDevice, name, value);
    EXPECT_EQ(UsbDescription("/dev/" + QString::fromStdString(c.tty), sys.Root()), c.expected);
}

// The device link ends two levels below the USB device for ttyUSB0 (1-2:1.0/ttyUSB0) but one level
// below for ttyACM0 (1-3:1.0), so the lookup cannot rely on a fixed depth. The expected words run
// product, manufacturer, serial, ids, and a missing attribute leaves no blank entry.
INSTANTIATE_TEST_SUITE_P(
    Devices, UsbDescriptionTest,
    ::testing::Values(
        UsbCase{"usbSerial", "ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0",
                "pci0000:00/0000:00:14.0/usb1/1-2",
                {{"idVendor", "0403"}, {"idProduct", "6001"}, {"product", "FT232R USB UART"},
                 {"manufacturer", "FTDI"}, {"serial", "A50285BI"}},
                {"FT232R USB UART", "FTDI", "serial A50285BI", "USB 0403:6001"}},
        UsbCase{"cdcAcmWithoutSerial", "ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0",
                "pci0000:00/0000:00:14.0/usb1/1-3",
                {{"idVendor", "0483"}, {"idProduct", "374b"}, {"product", "STM32 STLink"}},
                {"STM32 STLink", "USB 0483:374b"}},
        UsbCase{"onboardUart", "ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "", {}, {}},
        // A vendor id without a product id is no USB device to describe.
        UsbCase{"halfAnId", "ttyUSB1", "platform/usb9/9-1/9-1:1.0/ttyUSB1", "platform/usb9/9-1",
                {{"idVendor", "10c4"}}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortToolTip, GivesThePathWhereALinkLeadsAndTheAdapter)
{
    SysfsTree sys;
    ASSERT_FALSE(sys.Root().isEmpty());
    sys.AddTty("ttyUSB3", "usb2/2-1/2-1:1.0/ttyUSB3");
    sys.Write("usb2/2-1", "idVendor", "1a86");
    sys.Write("usb2/2-1", "idProduct", "7523");
    sys.Write("usb2/2-1", "product", "USB Serial");
    const std::string byId = sys.Root().toStdString() + "/usb-1a86_USB_Serial-if00-port0";
    // The target need not exist on the machine, as a symlink may dangle; its last name, ttyUSB3,
    // is what matches the tty in the tree.
    fs::create_symlink("/dev/ttyUSB3", byId);

    // The arrow line appears only when the given path is a link; the direct path below gives the
    // same adapter text without it.
    EXPECT_EQ(PortToolTip(QString::fromStdString(byId), sys.Root()),
              QString::fromStdString(byId) + "\n→ /dev/ttyUSB3\nUSB Serial\nUSB 1a86:7523");
    EXPECT_EQ(PortToolTip("/dev/ttyUSB3", sys.Root()), "/dev/ttyUSB3\nUSB Serial\nUSB 1a86:7523");
    EXPECT_EQ(PortToolTip("/dev/ttyS4", sys.Root()), "/dev/ttyS4") << "nothing known but the path";
}

}  // namespace
