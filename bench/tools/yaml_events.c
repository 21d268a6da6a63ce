/* The parser's own speed: reads FILE with libyaml into events and drops each one, as the
 * floor that reading a configuration is compared with.
 * Usage: yaml-events FILE   (exit status 0 when the whole stream parsed) */
#include <stdio.h>
#include <yaml.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: yaml-events FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_file(&parser, file);
    long events = 0;
    int done = 0;
    while (!done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            fprintf(stderr, "yaml-events: %s at line %zu\n", parser.problem ? parser.problem : "error",
                    parser.problem_mark.line + 1);
            return 1;
        }
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        ++events;
    }
    yaml_parser_delete(&parser);
    fclose(file);
    return events > 0 ? 0 : 1;
}
