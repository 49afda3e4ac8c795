#pragma once

namespace Vantor
{

// The maker's web address, opened by the editors' logo.
const char* websiteAddress();

// Opens the maker's web site in the default browser. A failed launch is silent.
void launchWebsite();

} // namespace Vantor
