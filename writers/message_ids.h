// writers: message ids in the angle brackets of RFC 5322 (Message-ID, In-Reply-To, References, Content-ID).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ids of a list (one id, or several separated by white space, as In-Reply-To and
// References hold them), each as "<id>": brackets are added where the archive's text lacks
// them and kept where it has them. Empty text gives none.
std::vector<std::string> BracketedIds(std::string_view list);

// One id without its angle brackets and surrounding white space ("<a@b>" and "a@b" give "a@b").
std::string UnbracketedId(std::string_view id);
