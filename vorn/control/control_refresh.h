// refresh-client's control-mode flags: pane output states (-A), format
// subscriptions (-B) and the client's sizes (-C).
#pragma once

#include "commands/cmd_queue.h"

struct args;
struct client;

exec_result control_refresh_client(queue_item *item, client *tc, const args *a);
