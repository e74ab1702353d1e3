// Logging the crypto library's error queue under a label naming the call.
#pragma once

// With an empty queue "%s: Peer suddenly disconnected"; otherwise every
// queued error, newest first, the oldest under TEXT. Empties the queue.
void tls_error_log(const char *text);
