/// <reference types="vite/client" />
declare const __TARNSIGHT_WEB_HOST__: string;
