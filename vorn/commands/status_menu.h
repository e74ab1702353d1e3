// The prompt's completion menu, shown as an overlay over the client's panes.
#pragma once

#include <string>
#include <vector>

struct client;

// Shows items (at most ten, keyed 0 to 9) in a frame whose left edge is at
// column x (moved left to fit) and whose last row is just above row
// bottom; choose gets the item picked. Nothing is shown when it does not fit.
void status_menu_show(client *c, const std::vector<std::string> &items, unsigned x, unsigned bottom,
    void (*choose)(client *c, const char *choice));
