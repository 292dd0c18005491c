// Defines one global integer, initialised to zero, and no behaviour.
int pw_placeholder_sim = 0;
