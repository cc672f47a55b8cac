#!/usr/bin/env bash
# Placeholder until the command-line tool lands.
"$1" >/dev/null
