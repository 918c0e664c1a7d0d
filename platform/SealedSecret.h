#pragma once
// Secrets (passwords) are never stored in the clear: they are sealed with a per-user
// key (a random key file of mode 0600 in the user's configuration folder) and stored as
// text. Only the same user on the same machine can unseal them.
#include <string>

// The key file is written whole (a temporary file linked into place); a key file of the
// wrong length is reported and replaced, and what it sealed no longer unseals.
// Seals Plain. An empty text stays empty. Returns "" when no key can be made.
std::string SealSecret(const std::string& Plain);
// Unseals a text made by SealSecret. False (and Plain cleared) when the text is not a
// sealed value, was sealed with another key or was altered.
bool UnsealSecret(const std::string& Sealed, std::string* Plain);
// The key file in use: $XDG_CONFIG_HOME (or ~/.config) + "/zv4-secret.key"; "" when
// neither is set (no key then: secrets are not stored).
std::string SecretKeyPath();
