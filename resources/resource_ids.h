// Resource identifiers shared by the program and its resource libraries.
#pragma once
#define IDI_SERIMUX 101
#define IDI_SPLASH 201
