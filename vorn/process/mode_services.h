// Installs the operations the choose modes call up through.
#pragma once

void mode_services_install();
