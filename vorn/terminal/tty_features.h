// Terminal features: named groups of capabilities that modern terminals
// support but terminfo often leaves out, the features known terminal
// programs get by default, and the features a terminal's answers to the
// device-attribute and version queries select.
#pragma once

#include <string>
#include <string_view>

struct tty_description;

struct tty_feature {
	const char *name;
	const char *const *capabilities; // null-terminated, override syntax
	int flags; // term flags added
};
extern const tty_feature tty_feature_table[];
extern const unsigned tty_feature_count;

// Adds the features named in text (split at any of separators) to
// *features; an unknown name ends the call. False if a name was unknown.
bool tty_features_add(int *features, std::string_view text, const char *separators);
std::string tty_features_names(int features);
// Applies features not yet applied to term; true if its set grew.
bool tty_features_apply(tty_description *term, int features);
void tty_feature_presets(int *features, std::string_view name, unsigned version);

// Features selected by the parameters of a secondary device-attributes
// reply (the text between "ESC [ >" and "c", such as "41;330;0").
void tty_features_from_secondary_da(int *features, std::string_view parameters);
// Features selected by a terminal version reply (the text between
// "ESC P > |" and "ESC \").
void tty_features_from_version(int *features, std::string_view text);
