#include "encoded/roles/complex_roles.hpp"
