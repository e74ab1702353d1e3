/*
 * Installs the terminal layer's operation tables by calling tty_write_install.
 */
#include "terminal/terminal_tables.h"

#include "terminal/tty_write.h"

void
terminal_tables_install()
{
	tty_write_install();
}
