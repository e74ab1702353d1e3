// The operation tables the terminal layer installs into the layers below:
// the panes' output reaches the clients showing them. Called once at
// start-up by the layers above (commands_tables_install) and by the fixtures
// of tests that draw.
#pragma once

void terminal_tables_install();
