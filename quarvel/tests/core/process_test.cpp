#include "core/process.h"

#include <gtest/gtest.h>

// Freed heap pages go back once connections have settled: after a call
// that saw them start or end, the next call that sees no change; never
// while they keep changing, and only once per settling.
TEST(process_heap, settles_once_after_connections_stop_changing)
{
	process_heap_settle(); // whatever earlier tests left
	process_heap_settle();
	struct step {
		int changes; // connections started or ended before the call
		bool trimmed;
	} steps[] = {
	    {0, false}, // nothing happened
	    {1, false}, // a connection started during the last second
	    {2, false}, // still busy
	    {0, true},  // a quiet second after the busy ones
	    {0, false}, // already given back
	    {0, false},
	    {1, false}, // one ended
	    {0, true},
	};
	int i = 0;
	for (const step &s : steps) {
		process_conn_changes += (unsigned long)s.changes;
		EXPECT_EQ(process_heap_settle(), s.trimmed) << "step " << i;
		i++;
	}
}
