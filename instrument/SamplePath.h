// Where a sample named by an instrument file lives.
#pragma once

#include <string>

// Resolve a stored sample path against the instrument file's path. Paths whose
// second character is ":" (a drive) or that start with a separator are taken as
// they are, and so is everything when the instrument path starts with ".".
// Otherwise every leading "../" climbs one folder from the instrument's folder.
// Both "/" and "\" separate folders; the result uses "/".
std::string resolveSamplePath(const std::string& samplePath, const std::string& instrumentPath);
