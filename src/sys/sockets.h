#pragma once
// The few socket calls the download client makes itself, so that it knows its sockets.

namespace gvo::sys {

/// Opens a socket that is closed on exec; returns the descriptor, or -1 with errno set.
int openSocket(int family, int type, int protocol);

/// Closes a socket opened by openSocket; returns close's result.
int closeSocket(int fd);

/// Whether the socket has finished connecting to a peer.
bool hasPeer(int fd);

}  // namespace gvo::sys
