// Defines one global integer, initialised to 0, and nothing else.
int pw_placeholder_app = 0;
