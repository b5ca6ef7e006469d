#include "reconciler/reconciler/reconciler.hpp"
