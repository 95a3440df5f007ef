#include "encoded/roles/simple_roles.hpp"
