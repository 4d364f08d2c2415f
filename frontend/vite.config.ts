import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { inlineStartPlugin } from './vitePlugins/inlineStart';

export default defineConfig({
  plugins: [react(), inlineStartPlugin()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Flags and images stay separate files served from the embedded assets instead of
    // being inlined into the script bundle.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.ts'],
    include: ['{shell,pipeline,pages,bridge,vitePlugins}/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Tests read the theme variables of the global style sheet as text.
    css: { include: [/global\.css/] },
  },
});
