// Buttons, fields with floating labels, checkboxes, switches, the segmented control and selects.
import { useState } from 'react';
import { LuMail } from 'react-icons/lu';

import { Button, Checkbox, Field, IconButton, SegmentedControl, Select, Stack, Switch, TextField } from '../src';

const LANGUAGES = [
  { value: 'en', label: 'English' },
  { value: 'de', label: 'Deutsch' },
  { value: 'fr', label: 'Français', disabled: true },
  { value: 'ru', label: 'Русский' },
];

export function FormSection() {
  const [mode, setMode] = useState('translate');
  const [language, setLanguage] = useState<string | null>('de');
  return (
    <section>
      <h2>Controls</h2>
      <Stack g={3}>
        <div className="gallery-row">
          <Button v="solid" tone="primary">
            Primary
          </Button>
          <Button v="soft">Soft</Button>
          <Button v="surface">Surface</Button>
          <Button v="ghost">Ghost</Button>
          <Button v="outline" tone="danger">
            Outline
          </Button>
          <Button loading>Loading</Button>
          <IconButton aria-label="Mail" icon={<LuMail size={16} />} badge={150} />
        </div>
        <div className="gallery-grid">
          <TextField
            floatingLabel="E-mail or user name"
            defaultValue="ada@example.com"
            clearable
            testId="floating-field"
          />
          <TextField floatingLabel="Password" type="password" />
          <Field label="API key" error="The key is too short." required>
            <TextField placeholder="sk-…" invalid />
          </Field>
          <Select
            items={LANGUAGES}
            value={language}
            onValueChange={setLanguage}
            clearable
            floatingLabel="Language"
            testId="gallery-select"
          />
        </div>
        <div className="gallery-row">
          <Checkbox defaultChecked label="I accept the terms" />
          <Checkbox checked="indeterminate" label="Some" />
          <Switch defaultChecked label="Playback" />
          <SegmentedControl
            items={[
              { value: 'transcribe', label: 'Transcribe' },
              { value: 'translate', label: 'Translate' },
            ]}
            value={mode}
            onValueChange={setMode}
          />
        </div>
      </Stack>
    </section>
  );
}
