// Serial link to the coordinator: port set-up, the one writer lock, the reader that reassembles normal frames.
// Owns serialPortFd. Every byte to the coordinator is written under the write lock, which is held for one write and
// its 2 ms pause and never while waiting for an answer. The reader runs only on the serial reader thread and
// hands each frame to its sink there, before reading the next.
#pragma once
#include <mutex>

extern int zbSoc_fd;      // serial descriptor as the start sequence and the reader thread know it
extern int serialPortFd;  // the open port, written by mscomm_Open/mscomm_Close only; negative when closed
extern std::mutex cond_mutex_zbSocTransportWrite;

// Opens the port read-write, no controlling terminal, non-blocking, 115200 8N1 raw; the descriptor, or -1.
int mscomm_Open(const char *devicePath);
// 0, or -1 when the port's settings cannot be read or applied.
int mscomm_OpenSetOption(int fd, int nSpeed, int nBits, char nEvent, int nStop);
// Discards pending output and closes the port (orderly stop).
void mscomm_Close();
// Discards everything received and not yet read.
void mscomm_ClearUartRx();
// Writes a normal frame, XMODEM block or control byte, at least 2 ms after the previous write.
void mscomm_Write(unsigned char *buf, int len);
// Writes a boot-loader frame under the write lock, without the pause.
void mscomm_WriteUboot(unsigned char *buf, int len);
// One readiness of the port: reads by run mode (normal frames, boot loader, or drain).
void mscomm_Read();
// Reads one normal frame and dispatches its body on this thread.
void mscomm_ReadInNormal();

// Where each reassembled body goes: the received-frame dispatcher, given by daemon/ at start-up (none: dropped).
using coord_FrameSink = void (*)(unsigned char *body, unsigned short length, int DriveCode);
void mscomm_SetFrameSink(coord_FrameSink sink);
// Tests only: receive each reassembled body instead of the dispatcher; nullptr gives the dispatcher back.
void mscomm_SetFrameSinkForTest(coord_FrameSink sink);
// Tests and fuzzing only: the reader's byte gaps and the writer's 2 ms pause are skipped.
void mscomm_SetPacingOffForTest(bool off);
