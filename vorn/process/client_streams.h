// The client process's side of read streams: files and standard input it
// opens and reads for the server, sent back in pieces.
#pragma once

struct event_base;
struct peer;
struct peer_message;

// Handles MSG_READ_OPEN: opens the path or duplicates standard input and
// starts sending MSG_READ_DATA, then MSG_READ_DONE.
void client_stream_read_open(event_base *base, peer *server, const peer_message *m);
// Stops every read (the connection to the server is gone).
void client_streams_close();
