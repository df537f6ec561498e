#pragma once
#include <cstdint>
#include <string>

// TCP client and UDP primitives. No call blocks for long: reads and writes poll first.

// Socket-library start-up; nothing to do on POSIX beyond ignoring SIGPIPE once per process.
void NetStartup();

// Connects to host (dotted address or name) within 3 seconds. Socket, or -1 with errno saying
// why: ENXIO when the name does not resolve, else the connection error (ECONNREFUSED,
// ETIMEDOUT, ...).
int32_t TcpConnect(const char* host, uint32_t port);
void TcpClose(int32_t socket);
// Bytes received, 0 when nothing is waiting, -1 on error or when the peer closed.
int32_t TcpReceive(int32_t socket, uint8_t* buffer, uint32_t size);
// Bytes sent or -1.
int32_t TcpSend(int32_t socket, const uint8_t* data, uint32_t length);

// Frame-link callbacks for TCP links.
uint8_t TcpLinkReceive(int32_t socket, uint8_t* buffer, uint32_t* n);
uint8_t TcpLinkSend(int32_t socket, const uint8_t* data, uint32_t n);
void TcpLinkWait(int32_t socket, int timeoutMs);

int32_t UdpOpen();
void UdpClose(int32_t socket);
// Length > 0; 0 when nothing is waiting; -2 when the datagram was larger than the buffer;
// -1 on other errors. address gets the sender in dotted form, port in host order.
int32_t UdpReceiveFrom(int32_t socket, uint8_t* buffer, uint32_t size, std::string& address,
                       uint32_t& port);
// 0 when the whole datagram was sent, -1 otherwise.
int32_t UdpSendTo(int32_t socket, const char* host, uint32_t port, const uint8_t* data,
                  uint32_t length);

// 8-bit XOR of seed and all bytes; first index of a byte or -1.
uint8_t XorCheck(uint8_t seed, const uint8_t* data, uint32_t length);
int32_t FindByte(const uint8_t* data, uint32_t length, uint8_t byte);
