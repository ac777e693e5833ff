// The library's own translation unit; its content comes from the application modules.
