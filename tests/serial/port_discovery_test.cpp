#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSerialPortInfo>

#include "serial/port_discovery.h"
#include "serial/port_order.h"

namespace {

TEST(PortDiscovery, ListIsInPortOrderWithTheDeviceAsTooltip)
{
    int argc = 1;
    char name[] = "port_discovery_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QComboBox list;
    FillPortList(&list, {{"/dev/ttyS0", ""},
                         {"/dev/ttyACM0", "STM32 STLink\nSTMicroelectronics\nUSB 0483:374b"},
                         {"/dev/ttyUSB10", "CP2102 USB to UART Bridge Controller"},
                         {"/dev/ttyUSB2", "FT232R USB UART\nFTDI\nUSB 0403:6001"}});

    const QStringList expected = {"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0"};
    ASSERT_EQ(list.count(), expected.size());
    for (int i = 0; i < list.count(); ++i)
        EXPECT_EQ(list.itemText(i), expected[i]);
    EXPECT_EQ(list.itemData(0, Qt::ToolTipRole).toString(), "FT232R USB UART\nFTDI\nUSB 0403:6001");
    EXPECT_EQ(list.itemData(2, Qt::ToolTipRole).toString(), "STM32 STLink\nSTMicroelectronics\nUSB 0483:374b");
    EXPECT_FALSE(list.itemData(3, Qt::ToolTipRole).isValid());
    EXPECT_EQ(list.currentIndex(), 0) << "the first port is the default";

    // The machine's own ports come out as paths, in the same order.
    QComboBox machine;
    EXPECT_EQ(EnumComPorts(&machine), 0);
    EXPECT_EQ(machine.count(), QSerialPortInfo::availablePorts().size());
    for (int i = 0; i < machine.count(); ++i) {
        EXPECT_TRUE(machine.itemText(i).startsWith("/dev/")) << machine.itemText(i).toStdString();
        if (i > 0) {
            EXPECT_FALSE(PortPathLess(machine.itemText(i).toStdString(), machine.itemText(i - 1).toStdString()));
        }
    }
}

}  // namespace
