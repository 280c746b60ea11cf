#include "serial/comm_error.h"

#include <cerrno>
#include <cstring>

const char* CommErrorWords(int32_t code)
{
    switch (code) {
    case COMM_OK: return "串口无误";
    case COMM_ERR_OPEN: return "串口被占用或是不存在";
    case COMM_ERR_SETUP: return "无法初始化串口";
    case COMM_ERR_CONFIG: return "无法配置串口";
    case COMM_ERR_READ_EVENT: return "重叠读创建事件对象失败";
    case COMM_ERR_WRITE_EVENT: return "重叠写创建事件对象失败";
    case COMM_ERR_CLOSE: return "串口无法关闭";
    default: return "未知串口错误";
    }
}

const char* PortFailureReason(int32_t code, int systemError)
{
    // A failed flock says EWOULDBLOCK, whose words ("Resource temporarily
    // unavailable") would not tell anyone that the port is busy.
    if (code == COMM_ERR_OPEN && systemError == EWOULDBLOCK)
        return "the port is locked by another program";
    if (systemError != 0)
        return std::strerror(systemError);
    if (code == COMM_ERR_OPEN)
        return "the device hung up or was unplugged";
    return "";
}
