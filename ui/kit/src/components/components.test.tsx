import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { KitCopyProvider } from '../copy/KitCopyProvider';
import { Alert } from './Alert';
import { Avatar } from './Avatar';
import { Button } from './Button';
import { Checkbox } from './Checkbox';
import { Field } from './Field';
import { IconButton } from './IconButton';
import { plainText } from './plainText';
import { Section } from './Section';
import { SegmentedControl } from './SegmentedControl';
import { Text } from './Text';
import { TextField } from './TextField';

describe('IconButton badge', () => {
  it.each([
    [150, undefined, '99+'],
    [0, undefined, '0'],
    [12, 9, '9+'],
    ['new', undefined, 'new'],
  ])('badge %s with max %s shows %s', (badge, badgeMax, shown) => {
    render(<IconButton aria-label="inbox" badge={badge} badgeMax={badgeMax} badgeTestId="badge" icon="i" />);
    expect(screen.getByTestId('badge').textContent).toBe(shown);
    expect(screen.getByTestId('badge').dataset.tone).toBe('danger');
  });
});

describe('Button', () => {
  it('normalises its states and shows a spinner while loading', () => {
    render(
      <Button loading tone="muted" v={'odd' as never} size={'9' as never} leftIcon={<i>left</i>} testId="b" mt={2}>
        Save
      </Button>,
    );
    const button = screen.getByTestId('b') as HTMLButtonElement;
    expect(button.dataset).toMatchObject({
      size: '3',
      variant: 'solid',
      tone: 'neutral',
      loading: 'true',
      pressAnimation: 'soft',
    });
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.querySelector('.vui-spinner')).toBeTruthy();
    expect(screen.queryByText('left')).toBeNull();
    expect(button.style.marginTop).toBe('8px');
  });

  it('puts its attributes on the child with asChild and blocks it while disabled', () => {
    const onClick = vi.fn();
    render(
      <Button asChild disabled v="ghost" onClick={onClick}>
        <a href="#next">Next</a>
      </Button>,
    );
    const link = screen.getByText('Next');
    expect(link.className).toBe('vui-button');
    expect(link.getAttribute('aria-disabled')).toBe('true');
    expect(link.dataset.variant).toBe('ghost');
    fireEvent.click(link);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('Field', () => {
  it('wires the label, the error and the required mark to its control', () => {
    render(
      <Field label="Email" error="Required field" required>
        <TextField aria-describedby="hint" testId="email" />
      </Field>,
    );
    const input = screen.getByTestId('email');
    const label = screen.getByText('Email');
    const error = screen.getByRole('alert');
    expect(input.getAttribute('aria-labelledby')).toBe(label.id);
    expect(input.getAttribute('aria-describedby')).toBe(`hint ${error.id}`);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-required')).toBe('true');
    expect(input.hasAttribute('required')).toBe(true);
    expect((label as HTMLLabelElement).htmlFor).toBe(input.id);
    expect(screen.getByText('*').className).toBe('vui-field-required');
  });

  it('describes the control by the helper text, keeping a given id', () => {
    render(
      <Field label="Name" helperText="As shown to others" htmlFor="name">
        <input />
      </Field>,
    );
    const input = screen.getByRole('textbox');
    expect(input.id).toBe('name');
    expect(input.getAttribute('aria-describedby')).toBe(screen.getByText('As shown to others').id);
    expect(input.hasAttribute('aria-invalid')).toBe(false);
  });
});

describe('TextField', () => {
  it('clears an uncontrolled value, focuses the input and reports it', () => {
    const onClear = vi.fn();
    render(
      <KitCopyProvider locale="en">
        <TextField defaultValue="abc" clearable onClear={onClear} floatingLabel="Key" testId="key" />
      </KitCopyProvider>,
    );
    const input = screen.getByTestId('key') as HTMLInputElement;
    const wrapper = input.parentElement as HTMLElement;
    expect(wrapper.className).toContain('vui-floating-field');
    expect(wrapper.dataset.floating).toBe('true');
    expect(screen.getByLabelText('Key')).toBe(input);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(input.value).toBe('');
    expect(document.activeElement).toBe(input);
    expect(onClear).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    expect(wrapper.dataset.focused).toBe('true');
  });

  it('leaves a controlled value to its owner', () => {
    const onChange = vi.fn();
    render(<TextField value="fixed" onChange={onChange} invalid testId="fixed" />);
    const input = screen.getByTestId('fixed') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'typed' } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(input.value).toBe('fixed');
    expect(input.getAttribute('aria-invalid')).toBe('true');
  });
});

describe('small components', () => {
  it.each([
    [0.72, '72%'],
    [1, '100%'],
    [40, '40%'],
    ['50%', '50%'],
  ])('Section opacity %s becomes %s', (opacity, expected) => {
    render(<Section sectionOpacity={opacity} sectionColor="#101010" testId="s" />);
    const section = screen.getByTestId('s');
    expect(section.style.getPropertyValue('--vui-section-opacity')).toBe(expected);
    expect(section.style.getPropertyValue('--vui-section-bg')).toBe('#101010');
    expect(section.style.flexDirection).toBe('column');
  });

  it.each([
    ['muted', 'vui-text vui-text-muted'],
    ['purple', 'vui-text vui-text-purple'],
    ['nonsense', 'vui-text vui-text-neutral'],
    [undefined, 'vui-text'],
  ])('Text tone %s gives classes %s', (tone, classes) => {
    render(
      <Text tone={tone} testId="t">
        x
      </Text>,
    );
    expect(screen.getByTestId('t').className).toBe(classes);
  });

  it('Alert takes the alert role only for danger', () => {
    render(
      <>
        <Alert tone="danger" title="Failed">
          Details
        </Alert>
        <Alert>Note</Alert>
      </>,
    );
    expect(screen.getByRole('alert').textContent).toBe('FailedDetails');
    expect(screen.getByRole('status').dataset.tone).toBe('info');
  });

  it('Checkbox reports changes and shows the indeterminate state unchecked', () => {
    const onCheckedChange = vi.fn();
    const { rerender } = render(
      <Checkbox checked="indeterminate" onCheckedChange={onCheckedChange} aria-label="all" />,
    );
    const input = screen.getByLabelText('all') as HTMLInputElement;
    expect(input.indeterminate).toBe(true);
    expect(input.checked).toBe(false);
    fireEvent.click(input);
    expect(onCheckedChange).toHaveBeenCalledWith(true);
    rerender(<Checkbox checked onCheckedChange={onCheckedChange} aria-label="all" />);
    expect(input.indeterminate).toBe(false);
    expect((input.closest('label') as HTMLElement).dataset.checked).toBe('true');
  });

  it('SegmentedControl in compound form marks the active item and reports choices', () => {
    const onValueChange = vi.fn();
    render(
      <SegmentedControl.Root value="b" onValueChange={onValueChange} testId="seg">
        <SegmentedControl.Item value="a">A</SegmentedControl.Item>
        <SegmentedControl.Item value="b">B</SegmentedControl.Item>
        <SegmentedControl.Item value="c" disabled>
          C
        </SegmentedControl.Item>
      </SegmentedControl.Root>,
    );
    expect(screen.getByTestId('seg-b').dataset.active).toBe('true');
    expect((screen.getByTestId('seg-c') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('seg-a'));
    expect(onValueChange).toHaveBeenCalledWith('a');
  });

  it('Avatar sizes and names', () => {
    render(<Avatar size={52} alt="Ann" fallback="A" testId="avatar" />);
    const avatar = screen.getByRole('img', { name: 'Ann' });
    expect(avatar.dataset.size).toBe('custom');
    expect(avatar.style.getPropertyValue('--vui-avatar-size')).toBe('52px');
    expect(avatar.textContent).toBe('A');
  });

  it('plain text joins texts, numbers, lists and elements', () => {
    expect(
      plainText([
        'a',
        1,
        false,
        null,
        <b key="b">
          c<i>d</i>
        </b>,
      ]),
    ).toBe('a1cd');
  });
});
