// The BSD calls of an ICMP pinger, as a system with datagram ICMP sockets answers them: a
// socket(AF_INET, SOCK_DGRAM, icmp) takes whole echo requests and gives back whole datagrams
// (IPv4 header, then the ICMP message) carrying the identifier that was sent. Served by a raw
// socket where the process may open one, else by the kernel's ping socket (whose replies get a
// 20-byte IPv4 header put in front and the sent identifier written back). Echo requests that
// come in (a ping of the local machine sees its own) are dropped, so 127.0.0.1 answers as a
// remote camera would. With neither kind allowed, socket() fails with EPERM. Every other call
// and descriptor passes through unchanged.
//
// For tests of a camera that stops answering: while the file named by $VARDO_ICMP_DROP_FILE
// lists a destination's IPv4 address on a line of its own, echo requests to it are dropped as
// a lossy network would (sendto reports them sent; no reply comes).
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace vardo::bsd {

// "icmp" answers protocol 1 also without /etc/protocols; other names go to the system.
struct protoent* getprotobyname(const char* name);
int socket(int domain, int type, int protocol);
int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to, socklen_t toLength);
ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength);
int close(int fd);

// Which kind served the last ICMP socket made: 'r' raw, 'p' ping socket, 0 none.
char LastICMPSocketKind();

} // namespace vardo::bsd
