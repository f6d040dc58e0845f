#pragma once
// A stand-in for the CAPI 2.0 library: a shared object exporting the library's capi20_* entry points,
// which the component loads through its ordinary dlopen path, plus these control functions for the
// tests that link it. It behaves as the TCP library does where the component depends on it: one
// loopback TCP connection per application (capi20_fileno), a receive buffer of
// max(2048, 128 + MaxBDataLen) bytes per fetched message (valid until the next fetch), DATA_B3_IND
// delivered with its 64-bit data field pointing behind the 30-byte message, a closed line that reads
// "readable" but gives an empty queue, and 2176 bytes read from every message put.
#include <cstddef>

extern "C" {

struct StandInMessage {
    unsigned char bytes[4096]; // the message as put: its length word says how much is real
    unsigned char data[4096];  // a DATA_B3_REQ's data, read where the message says it is
    unsigned dataLength;
};

void standin_reset(void);
void standin_set_installed(unsigned result);
void standin_set_profile(unsigned controller, const unsigned char* profile64);
void standin_set_card(const char* manufacturer, const char* serial, unsigned capiMajor, unsigned capiMinor,
                      unsigned manufacturerMajor, unsigned manufacturerMinor);
void standin_set_register_result(unsigned result, unsigned nextApplId);
void standin_set_release_result(unsigned result);
void standin_set_put_result(unsigned result);
// Makes every capi20_waitformessage answer this (0 = normal behaviour).
void standin_set_wait_result(unsigned result);
// The arguments of the last capi20_register.
void standin_register_args(unsigned* maxLogicalConnection, unsigned* maxBDataBlocks, unsigned* maxBDataLen);
unsigned standin_registered_count(void);

// Queues a message for the application as the library delivers it: the application id is replaced by
// the registered one; a DATA_B3_IND gets data appended (as much as the receive buffer holds, its data
// length word left as sent) and its 64-bit data field pointed at it.
void standin_queue(unsigned applId, const unsigned char* msg, size_t length, const unsigned char* data,
                   size_t dataLength);
// Queues bytes that are copied into the receive buffer as they are (at most its size); the rest of
// the buffer holds stale bytes.
void standin_queue_raw(unsigned applId, const unsigned char* bytes, size_t length);
// The peer closes the application's connection.
void standin_close_line(unsigned applId);

// The descriptor capi20_fileno gives the application (-1 if there is none).
int standin_fileno(unsigned applId);

size_t standin_put_count(void);
void standin_clear_puts(void);
// Copies the index-th message put since the reset; false if there is none.
int standin_put_message(size_t index, StandInMessage* out);
// capi20_get_message calls made while nothing was pending (the real library blocks in them).
unsigned standin_blocking_gets(void);
}
