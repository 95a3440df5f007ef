#include "encoded/roles/data_inclusions.hpp"
