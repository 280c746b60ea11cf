// Error codes of the serial link and the words shown for them. A ComPort
// holds the code of its last failure; the words appear only in a message box,
// after the port name and one blank (see CommErrorText in com_port.h).
#pragma once

#include <cstdint>

enum CommError : int32_t {
    COMM_OK = 0,               // open or configuration succeeded
    COMM_ERR_OPEN = 1,         // bad name, missing device, no permission, port busy
    COMM_ERR_SETUP = 2,        // raw mode with non-waiting reads, or flushing the queues
    COMM_ERR_CONFIG = 3,       // reading or applying the line settings
    COMM_ERR_READ_EVENT = 4,   // creating the receive side's wake-up descriptor
    COMM_ERR_WRITE_EVENT = 5,  // creating the write side's wake-up descriptor
    COMM_ERR_CLOSE = 100,      // closing the device failed
};

// The text for a code, UTF-8; any code not listed above gives the text for an
// unknown port error. Never null.
const char* CommErrorWords(int32_t code);

// The system's reason behind a failure, in words for a person: the words of
// the errno when there is one, else, for a lost or refused port (code 1),
// that the device hung up, which is how a pulled adapter ends a connection.
// Empty when nothing more is known. Never null.
const char* PortFailureReason(int32_t code, int systemError);
