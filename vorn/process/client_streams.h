// The client process's side of file streams: files and standard input it
// reads for the server and sends back in pieces, and files and standard
// output or error it writes with what the server sends.
#pragma once

struct event_base;
struct peer;
struct peer_message;

// MSG_READ_OPEN: opens the path or takes standard input and starts sending
// MSG_READ_DATA, then MSG_READ_DONE. With close_input the client's own
// standard input is given up once taken: it can be read only once.
void client_stream_read_open(
    event_base *base, peer *server, const peer_message *m, bool close_input);
// MSG_WRITE_OPEN, MSG_WRITE and MSG_WRITE_CLOSE.
void client_stream_write_open(event_base *base, peer *server, const peer_message *m);
void client_stream_write(const peer_message *m);
void client_stream_write_close(const peer_message *m);
// Whether any write stream still has data to write.
bool client_streams_output_pending();
// Called after a write stream has written all it had, or failed.
void client_streams_on_drained(void (*fn)());
// Stops every stream (the connection to the server is gone).
void client_streams_close();
