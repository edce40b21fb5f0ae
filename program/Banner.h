// The lines that name the receiver: the console banner and every protocol
// file header carry them.
#pragma once

#include <string>

std::string BannerVersionLine();
std::string BannerNoticeLine();
std::string BannerStartLine();
