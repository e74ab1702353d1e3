// Readiness notification to the service manager (systemd's sd_notify):
// ready once the services listen, reloading around a reload with its
// outcome, stopping when the daemon ends. Nothing is sent when the daemon
// does not run under a manager that asked for it (no NOTIFY_SOCKET).
#pragma once

// The services listen: start-up is over, or a reload ended (STATUS says
// how, shown by systemctl status).
void notify_ready(const char *status);
// A reload begins.
void notify_reloading();
// The daemon stops (draining its connections first, or at once).
void notify_stopping();
