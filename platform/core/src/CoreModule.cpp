// Placeholder translation unit until the module has sources of its own.
