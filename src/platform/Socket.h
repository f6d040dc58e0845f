#pragma once
// The few socket settings a library's connection needs from its user: a peer that went away must not
// kill the process, small messages must not wait for delayed acknowledgements, and a closed
// connection must be told apart from one that has simply nothing to say yet.

namespace Socket {

// Writing to a connection the peer has closed fails with an error instead of ending the process.
// Process-wide; harmless to call more than once.
void ignoreBrokenPipe();
// Sends small writes at once (no Nagle delay). False for descriptors that are no TCP sockets.
bool setNoDelay(int fd);
// True when the peer has closed the stream (orderly end or reset) and nothing is left to read.
// Never blocks; false for a negative descriptor or one with data waiting.
bool peerClosed(int fd);
// Ends both directions of the connection: a call blocked reading or writing it returns at once.
// False for a negative descriptor or one that is no socket.
bool shutdown(int fd);

} // namespace Socket
