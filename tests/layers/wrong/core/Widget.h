#pragma once
// Fixture of the layering check: the ground may not use widgets.
#include <QPushButton>
