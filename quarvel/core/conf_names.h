// Name tables and value readers of the configuration: TLS option names,
// OCSP flags, syslog facilities, log levels, protocol versions, numbers,
// hexadecimal keys and PSK secrets files.
#pragma once

#include "core/secret_buffer.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct PSK_ENTRY;

struct conf_name_value {
	const char *name;
	uint64_t value;
};

std::span<const conf_name_value> conf_tls_option_names();
std::span<const conf_name_value> conf_ocsp_flag_names();
std::span<const conf_name_value> conf_facility_names();
std::span<const conf_name_value> conf_level_names();
std::span<const conf_name_value> conf_version_names();
// Looks NAME up without regard to case.
bool conf_name_find(std::span<const conf_name_value> table, std::string_view name,
    uint64_t *value);
const char *conf_name_of(std::span<const conf_name_value> table, uint64_t value);

bool conf_iequal(std::string_view a, std::string_view b);
// A whole decimal number with an optional sign within [MIN, MAX].
bool conf_number(std::string_view text, long long min, long long max, long long *out);
// Pairs of hexadecimal digits, optionally separated by ":".
bool conf_hex_decode(std::string_view text, secret_bytes *out);
// Opens a file of secrets for reading (through the file broker), warning
// when others may use it; -1 (logged) when it cannot be opened.
int conf_secret_file_open(const char *path);
// Reads "identity:key" lines; false (and no keys) on any error.
bool conf_psk_secrets_read(const char *path, std::vector<PSK_ENTRY> *keys);
