// Logging the crypto library's error queue under a label naming the call.
#pragma once

#include <string>

// Every queued error, newest first, the oldest under TEXT; with an empty
// queue "%s: failed without a reason from the TLS library". Empties the
// queue.
void tls_error_log(const char *text);
// The same after a TLS call on a connection's peer (handshake, read, write,
// shutdown): there an empty queue means the peer went away, "%s: Peer
// suddenly disconnected".
void tls_peer_error_log(const char *text);

// The oldest queued error as "library::reason" ("" with an empty queue);
// the queue is kept.
std::string tls_error_reason();
// A file that could not be loaded: the error queue under CALL, then one
// line "%s: Cannot load %s %s: %s" with LABEL (naming the service and where
// its keyword was set, conf_label), WHAT, the file and the oldest error.
void tls_load_error_log(const std::string &label, const char *what, const std::string &file,
    const char *call);
