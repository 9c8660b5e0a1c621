// Common definitions of the Kelo SDK stand-in: result codes and export macro.
#pragma once

#include <cstdint>

// Defines the export macro for the SDK's public classes and functions and the numeric codes that a
// TqResult is built from. The default visibility keeps a marked symbol exported even when a
// library is compiled with hidden visibility; on a class it also covers the vtable and type
// information.
#define TQ_API __attribute__((visibility("default")))

// The one code that is zero. Every other code is positive and distinct, so a test for values below
// 0 finds no failure.
#define TQ_OK                            0
#define TQ_NOT_INITIALIZED               0x0605
#define TQ_NOT_FOUND                     25
#define TQ_CANNOT_OPEN_FILE              6
#define TQ_NO_MORE_ITEM                  21
#define TQ_NOT_CONNECTED                 23
#define TQ_STATE_ERROR                   28
#define TQ_THREAD_ERROR                  29
#define TQ_INVALID_DATA_FORMAT           0x0501
#define TQ_ABORTED                       1
#define TQ_NOT_ENOUGH_MEMORY             24
#define TQ_GENERIC_ERROR                 0x4000
#define TQ_INVALID_PARAMETER             0x4001
#define TQ_CANCEL                        0x4002
// 65535 needs 16 unsigned bits; a signed 16-bit variable would hold -1.
#define TQ_PENDING                       0xFFFF
#define TQ_TIMEOUT                       30
#define TQ_GENICAM_XML_ERROR             0x0904
#define TQ_CANT_READ_MANIFEST            0x0905
#define TQ_NOT_IMPLEMENTED               0x0604
#define TQ_NOT_SUPPORTED                 26
#define TQ_FILE_ERROR                    16
#define TQ_ERR_OVERFLOW                  27
#define TQ_IMAGE_ERROR                   37
#define TQ_MISSING_PACKETS               39
#define TQ_BUFFER_TOO_SMALL              4
#define TQ_TOO_MANY_RESENDS              0x0B00
#define TQ_RESENDS_FAILURE               0x0B01
#define TQ_TOO_MANY_CONSECUTIVE_RESENDS  0x0B03
// Lies between TQ_RESENDS_FAILURE and TQ_TOO_MANY_CONSECUTIVE_RESENDS, so a range test from 0x0B00
// to 0x0B03 matches it too.
#define TQ_AUTO_ABORTED                  0x0B02
#define TQ_BAD_VERSION                   0x0201
#define TQ_NO_MORE_ENTRY                 0x0603
#define TQ_NO_AVAILABLE_DATA             20
#define TQ_NETWORK_ERROR                 19
#define TQ_RESYNC                        40
#define TQ_BUSY                          0x0202
#define TQ_CORRUPTED_DATA                0x0303
