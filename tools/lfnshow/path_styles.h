// The DOS form of a host path, one component at a time, each in the mapping
// style that the file server uses in the component's directory.
#pragma once

#include <string>

// Maps path (relative to base unless absolute) to its DOS form in *dos, with
// backslashes between the components. A component whose directory holds a
// ".mappedfiles/" directory (a file server of the linked style has shown names
// there) gets its NAME~N.EXT link, found there or made there as the server
// makes it when it first shows the name; any other component gets the
// standard style's name. No mapping directory is ever made. 0, or the
// translation's nonzero result for a component that cannot be mapped.
int map_host_path(const char *base, const char *path, std::string *dos);
