// The version banner and build facts shown at start-up and by -version.
#pragma once

// Logs the banner lines at notice level (and the errno note at debug).
void version_banner_log();
// Whether the crypto library's FIPS provider can be loaded (checked once).
bool fips_provider_available();
