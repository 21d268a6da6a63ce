/* The do-nothing stand-in for every host tool in the bench: linked statically, it costs a spawn
 * and nothing else, so the bench measures hostprep's own work around each spawn. */
int main(void) {
    return 0;
}
